export { Calendar, GO_TO_DATE_EVENT, HIGHLIGHT_CALENDAR_EVENT } from './Calendar';
export { calendarPlacement } from './model/calendarSettings';
