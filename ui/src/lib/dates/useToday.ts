import { startOfDay } from 'date-fns';
import { useEffect, useState } from 'react';

/** The start of the current local day, taken again whenever the window regains focus. */
export function useToday(): Date {
  const [today, setToday] = useState(() => startOfDay(new Date()));
  useEffect(() => {
    const refresh = () =>
      setToday((known) => {
        const now = startOfDay(new Date());
        return now.getTime() === known.getTime() ? known : now;
      });
    window.addEventListener('focus', refresh);
    return () => window.removeEventListener('focus', refresh);
  }, []);
  return today;
}
