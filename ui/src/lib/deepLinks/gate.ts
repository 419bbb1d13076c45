// Which arriving links are taken at all: files are someone else's, and a
// burst of links (one click raising several events) is taken once.

export const LINK_SPACING_MS = 1000;

export type GateAnswer = 'ignored' | 'dropped' | 'accepted';

export class LinkGate {
  private lastAccepted: number | null = null;

  accept(url: string, now: number): GateAnswer {
    if (url.startsWith('file://')) return 'ignored';
    if (this.lastAccepted !== null && now - this.lastAccepted < LINK_SPACING_MS) return 'dropped';
    this.lastAccepted = now;
    return 'accepted';
  }
}
