import { useNavigate } from '@tanstack/react-router';

export default function NotFoundPage() {
  const navigate = useNavigate();
  return (
    <div className="flex h-full flex-col items-center justify-center gap-4" data-testid="not-found">
      <p>Hmm, wonder where we are! Let&apos;s get you safely back home.</p>
      <button
        type="button"
        className="rounded border border-line px-4 py-2"
        onClick={() => {
          navigate({ to: '/' }).catch(() => undefined);
        }}
      >
        Go to Workspace Home
      </button>
    </div>
  );
}
