// Where the persisted state lives: one key of the host's key-value store file.
// Its own tiny module: the first module a window loads starts reading it.

export const STORE_FILE = '.store.dat';
export const STORE_KEY = 'store';
