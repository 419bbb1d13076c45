import { addWeeks, endOfISOWeek, getISOWeek, getISOWeekYear, startOfISOWeek } from 'date-fns';

export interface IsoWeek {
  /** Monday, at the start of the day. */
  start: Date;
  /** Sunday, at the end of the day. */
  end: Date;
  week: number;
  year: number;
}

/** The Monday-to-Sunday week holding `date` moved by `offset` weeks. */
export function isoWeekOf(date: Date, offset = 0): IsoWeek {
  const moved = addWeeks(date, offset);
  return {
    start: startOfISOWeek(moved),
    end: endOfISOWeek(moved),
    week: getISOWeek(moved),
    year: getISOWeekYear(moved),
  };
}
