/** A screen that is not built yet: an empty page, so its route is not taken for unknown. */
export default function PendingPage() {
  return <div className="h-full" data-testid="pending-page" />;
}
