// A small element tree read from the reader's own HTML. The schema's parser
// walks it as it walks the browser's DOM, without the cost of the browser's
// HTML parser and of a style object per element: a large note reads in a
// fraction of the time. The reader writes well-formed HTML of a few known
// tags only; anything else (a tag it does not know, an unbalanced close, a
// block inside a paragraph) makes `parseLightHtml` answer null, and the caller
// takes the browser's parser.

const VOID = new Set(['br', 'hr', 'img']);
const KNOWN = new Set([
  'a',
  'blockquote',
  'br',
  'code',
  'div',
  'em',
  'h1',
  'h2',
  'h3',
  'h4',
  'h5',
  'h6',
  'hr',
  'img',
  'li',
  'mark',
  'ol',
  'p',
  'pre',
  's',
  'span',
  'strong',
  'table',
  'tbody',
  'td',
  'th',
  'thead',
  'tr',
  'u',
  'ul',
  'video',
]);
// Tags that end an open paragraph in the browser's parser.
const CLOSES_P = new Set([
  'blockquote',
  'div',
  'h1',
  'h2',
  'h3',
  'h4',
  'h5',
  'h6',
  'hr',
  'li',
  'ol',
  'p',
  'pre',
  'table',
  'ul',
]);
// Elements whose direct text the browser's parser would move out of the table.
const TABLE_PARTS = new Set(['table', 'thead', 'tbody', 'tr']);

const ENTITY = /&(amp|lt|gt|quot);/g;
const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"' };
/** Text with the four escapes the reader writes decoded; null for any other "&" or a raw "<" or ">". */
function decode(raw: string): string | null {
  if (raw.includes('<') || raw.includes('>')) return null;
  if (!raw.includes('&')) return raw;
  if (/&(?!(?:amp|lt|gt|quot);)/.test(raw)) return null;
  return raw.replace(ENTITY, (_m, name: string) => ENTITIES[name]!);
}

interface LightStyle {
  length: number;
  whiteSpace: string;
  getPropertyValue(name: string): string;
}

const NO_STYLE: LightStyle = { length: 0, whiteSpace: '', getPropertyValue: () => '' };

/** The one inline style the reader writes: a table cell's alignment. */
function readStyle(value: string): LightStyle | null {
  const match = /^text-align:(left|right|center)$/.exec(value);
  if (!match) return null;
  return {
    length: 1,
    whiteSpace: '',
    getPropertyValue: (name) => (name === 'text-align' ? match[1]! : ''),
  };
}

abstract class LightNode {
  parentNode: LightElement | null = null;
  previousSibling: LightNode | null = null;
  nextSibling: LightNode | null = null;
  abstract readonly nodeType: number;
  abstract readonly nodeName: string;
  abstract get textContent(): string;
  get ownerDocument(): { createTextNode(text: string): LightText } {
    return lightDocument;
  }
}

export class LightText extends LightNode {
  readonly nodeType = 3;
  readonly nodeName = '#text';
  constructor(public nodeValue: string) {
    super();
  }
  get textContent(): string {
    return this.nodeValue;
  }
}

const lightDocument = { createTextNode: (text: string) => new LightText(text) };

const upperNames = new Map(Array.from(KNOWN, (name) => [name, name.toUpperCase()]));

type Test = (element: LightElement) => boolean;
const selectors = new Map<string, Test>();
const selectorLists = new Map<string, Test>();

/** Compiles the selector forms parse rules use: a tag, attribute tests, and one `:not(…)`. */
function compile(selector: string): Test {
  const known = selectors.get(selector);
  if (known) return known;
  const match = /^([a-z][a-z0-9-]*)?((?:\[[^\]]+\])*)(?::not\((.+)\))?$/i.exec(selector.trim());
  if (!match) throw new Error(`Selector not supported: ${selector}`);
  const tag = match[1]?.toUpperCase();
  const tests: Test[] = [];
  for (const part of match[2]!.match(/\[[^\]]+\]/g) ?? []) {
    const attr = /^\[([\w-]+)(?:([\^]?=)"([^"]*)")?\]$/.exec(part);
    if (!attr) throw new Error(`Selector not supported: ${selector}`);
    const [, name, op, value] = attr as unknown as [string, string, string?, string?];
    if (!op) tests.push((element) => element.hasAttribute(name));
    else if (op === '=') tests.push((element) => element.getAttribute(name) === value);
    else tests.push((element) => (element.getAttribute(name) ?? '').startsWith(value!));
  }
  if (match[3]) {
    const inner = compile(match[3]);
    tests.push((element) => !inner(element));
  }
  const test: Test = (element) =>
    (tag === undefined || element.nodeName === tag) && tests.every((t) => t(element));
  selectors.set(selector, test);
  return test;
}

/** Whether the light tree can answer `matches` for a selector list. */
export function supportsSelector(selector: string): boolean {
  try {
    selector.split(',').forEach(compile);
    return true;
  } catch {
    return false;
  }
}

export class LightElement extends LightNode {
  readonly nodeType = 1;
  readonly namespaceURI = 'http://www.w3.org/1999/xhtml';
  readonly nodeName: string;
  firstChild: LightNode | null = null;
  lastChild: LightNode | null = null;
  style: LightStyle = NO_STYLE;
  constructor(
    readonly localName: string,
    private attributes: Map<string, string> | null,
  ) {
    super();
    this.nodeName = upperNames.get(localName) ?? localName.toUpperCase();
  }
  get tagName(): string {
    return this.nodeName;
  }
  get childNodes(): LightNode[] {
    const nodes: LightNode[] = [];
    for (let child = this.firstChild; child; child = child.nextSibling) nodes.push(child);
    return nodes;
  }
  get children(): LightElement[] {
    return this.childNodes.filter((node): node is LightElement => node instanceof LightElement);
  }
  get firstElementChild(): LightElement | null {
    for (let child = this.firstChild; child; child = child.nextSibling) {
      if (child instanceof LightElement) return child;
    }
    return null;
  }
  get textContent(): string {
    let text = '';
    for (let child = this.firstChild; child; child = child.nextSibling) text += child.textContent;
    return text;
  }
  getAttribute(name: string): string | null {
    return this.attributes?.get(name) ?? null;
  }
  hasAttribute(name: string): boolean {
    return this.attributes?.has(name) ?? false;
  }
  setAttribute(name: string, value: string): void {
    (this.attributes ??= new Map()).set(name, value);
  }
  removeAttribute(name: string): void {
    this.attributes?.delete(name);
  }
  matches(selector: string): boolean {
    let test = selectorLists.get(selector);
    if (!test) {
      const parts = selector.split(',').map(compile);
      test = parts.length === 1 ? parts[0]! : (element) => parts.some((part) => part(element));
      selectorLists.set(selector, test);
    }
    return test(this);
  }
  appendChild(node: LightNode): LightNode {
    const parent = node.parentNode;
    if (parent) {
      if (node.previousSibling) node.previousSibling.nextSibling = node.nextSibling;
      else parent.firstChild = node.nextSibling;
      if (node.nextSibling) node.nextSibling.previousSibling = node.previousSibling;
      else parent.lastChild = node.previousSibling;
    }
    node.parentNode = this;
    node.previousSibling = this.lastChild;
    node.nextSibling = null;
    if (this.lastChild) this.lastChild.nextSibling = node;
    else this.firstChild = node;
    this.lastChild = node;
    return node;
  }
  /** Elements below this one with a tag name, in document order. */
  descendants(localName: string): LightElement[] {
    const found: LightElement[] = [];
    const walk = (element: LightElement) => {
      for (let child = element.firstChild; child; child = child.nextSibling) {
        if (!(child instanceof LightElement)) continue;
        if (child.localName === localName) found.push(child);
        walk(child);
      }
    };
    walk(this);
    return found;
  }
}

const TAG = /<(\/?)([a-z][a-z0-9]*)((?:\s+[a-z][a-z0-9-]*(?:="[^"]*")?)*)\s*>/g;
const ATTR = /([a-z][a-z0-9-]*)(?:="([^"]*)")?/g;

/**
 * Reads HTML the reader wrote into a light tree under a BODY element, as the
 * browser's parser would build it; null when the text holds anything else.
 */
export function parseLightHtml(html: string): LightElement | null {
  const root = new LightElement('body', new Map());
  const stack: LightElement[] = [root];
  let paragraphs = 0;
  let links = 0;
  let at = 0;
  const addText = (raw: string): boolean => {
    if (!raw) return true;
    const text = decode(raw);
    if (text === null) return false;
    const parent = stack[stack.length - 1]!;
    if (TABLE_PARTS.has(parent.localName) && /[^ \t\n\f\r]/.test(text)) return false;
    // The browser's parser drops a line feed right after "<pre>".
    const value =
      parent.localName === 'pre' && !parent.firstChild && text.startsWith('\n')
        ? text.slice(1)
        : text;
    if (!value) return true;
    const last = parent.lastChild;
    if (last instanceof LightText) last.nodeValue += value;
    else parent.appendChild(new LightText(value));
    return true;
  };
  TAG.lastIndex = 0;
  for (let match = TAG.exec(html); match; match = TAG.exec(html)) {
    if (!addText(html.slice(at, match.index))) return null;
    at = TAG.lastIndex;
    const [, closing, name, attrText] = match as unknown as [string, string, string, string];
    if (!KNOWN.has(name)) return null;
    if (closing) {
      const top = stack[stack.length - 1]!;
      if (top.localName !== name || stack.length === 1) return null;
      stack.pop();
      if (name === 'p') paragraphs--;
      if (name === 'a') links--;
      continue;
    }
    if (paragraphs > 0 && CLOSES_P.has(name)) return null;
    // A link inside a link is split apart by the browser's parser.
    if (name === 'a' && links > 0) return null;
    const parent = stack[stack.length - 1]!;
    if (name === 'tr' && parent.localName === 'table') return null;
    const attributes = attrText ? new Map<string, string>() : null;
    ATTR.lastIndex = 0;
    for (let attr = attrText && ATTR.exec(attrText); attr; attr = ATTR.exec(attrText)) {
      // The first of two equal names holds, as in the browser.
      const value = decode(attr[2] ?? '');
      if (value === null) return null;
      if (!attributes!.has(attr[1]!)) attributes!.set(attr[1]!, value);
    }
    const element = new LightElement(name, attributes);
    const style = attributes?.get('style');
    if (style !== undefined) {
      const read = readStyle(style);
      if (!read) return null;
      element.style = read;
    }
    parent.appendChild(element);
    if (VOID.has(name)) continue;
    stack.push(element);
    if (name === 'p') paragraphs++;
    if (name === 'a') links++;
  }
  if (!addText(html.slice(at))) return null;
  return stack.length === 1 ? root : null;
}
