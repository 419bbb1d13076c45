// A short fingerprint of a document, so work that started on a selection can
// tell whether the document changed before it writes back.

const FNV_OFFSET_BASIS = 2166136261;
const FNV_PRIME = 16777619;

/** FNV-1a over the text's UTF-16 code units, as unsigned 32-bit lower-case hex. */
export function fnv1a32(text: string): string {
  let hash = FNV_OFFSET_BASIS;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, FNV_PRIME) >>> 0;
  }
  return hash.toString(16);
}

/** "<length>:<hash>" of the document's JSON text. */
export function documentRevision(docJson: unknown): string {
  const text = JSON.stringify(docJson);
  return `${text.length}:${fnv1a32(text)}`;
}
