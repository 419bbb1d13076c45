// A diagram's downloads and its full-screen view with zoom and panning.
import { invoke } from '@/host';
import { fitScale, stepZoom } from '@/lib/editor/diagramZoom';

import { el } from './blockMenus';

function svgSize(svg: string): { width: number; height: number } {
  const doc = new DOMParser().parseFromString(svg, 'image/svg+xml');
  const root = doc.documentElement;
  const box = root
    .getAttribute('viewBox')
    ?.split(/[\s,]+/)
    .map(Number);
  // Mermaid writes width="100%" and the real size in the view box: a share is no size.
  const length = (value: string | null) =>
    value && /^\s*[\d.]+\s*(px)?\s*$/.test(value) ? Number.parseFloat(value) : 0;
  const width = length(root.getAttribute('width')) || box?.[2] || 0;
  const height = length(root.getAttribute('height')) || box?.[3] || 0;
  return { width, height };
}

async function pngOf(svg: string): Promise<string> {
  const { width, height } = svgSize(svg);
  const image = new Image();
  const loaded = new Promise<void>((resolve, reject) => {
    image.onload = () => resolve();
    image.onerror = () => reject(new Error('Failed to render diagram'));
  });
  image.src = `data:image/svg+xml;base64,${btoa(unescape(encodeURIComponent(svg)))}`;
  await loaded;
  const canvas = el('canvas');
  // Twice the diagram's size, for sharp text on any screen.
  canvas.width = Math.max(1, Math.round((width || image.naturalWidth) * 2));
  canvas.height = Math.max(1, Math.round((height || image.naturalHeight) * 2));
  const context = canvas.getContext('2d');
  if (!context) throw new Error('Failed to render diagram');
  context.drawImage(image, 0, 0, canvas.width, canvas.height);
  return canvas.toDataURL('image/png').replace(/^data:image\/png;base64,/, '');
}

/** Asks where to save the diagram and writes it there; answers whether it was written. */
export async function downloadDiagram(svg: string, kind: 'svg' | 'png'): Promise<boolean> {
  const path = await invoke('plugin:dialog|save', {
    defaultPath: `diagram.${kind}`,
    filters: [{ name: kind === 'svg' ? 'SVG Image' : 'PNG Image', extensions: [kind] }],
  });
  if (!path) return false;
  if (kind === 'svg') await invoke('plugin:fs|write_text_file', { path, data: svg });
  else await invoke('plugin:fs|write_file', { path, data: await pngOf(svg) });
  return true;
}

/** Shows the diagram over the window, fitted, with zoom buttons, the wheel and dragging. */
export function openDiagramFullscreen(svg: string): () => void {
  const overlay = el('div', {
    class: 'vellaris-diagram-fullscreen',
    role: 'dialog',
    'aria-label': 'Diagram',
  });
  const stage = el('div', { class: 'diagram-stage' });
  stage.innerHTML = svg;
  const tools = el('div', { class: 'diagram-tools' });
  const size = svgSize(svg);
  // Drawn at its own size, so that the zoom is the scale on screen.
  const drawn = stage.querySelector('svg');
  if (drawn && size.width > 0 && size.height > 0) {
    drawn.setAttribute('width', String(size.width));
    drawn.setAttribute('height', String(size.height));
    drawn.style.maxWidth = 'none';
  }
  const fitted = fitScale(size, { width: window.innerWidth, height: window.innerHeight });
  let zoom = fitted;
  let pan = { x: 0, y: 0 };
  const apply = () => {
    stage.style.transform = `translate(${pan.x}px, ${pan.y}px) scale(${zoom})`;
  };
  const button = (label: string, run: () => void) => {
    const each = el('button', { type: 'button', 'aria-label': label, title: label });
    each.textContent = label;
    each.addEventListener('click', run);
    return each;
  };
  const close = () => {
    document.removeEventListener('keydown', onKey, true);
    overlay.remove();
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.stopPropagation();
      close();
    }
  };
  tools.append(
    button('Zoom out', () => {
      zoom = stepZoom(zoom, -1);
      apply();
    }),
    button('Reset zoom', () => {
      zoom = fitted;
      pan = { x: 0, y: 0 };
      apply();
    }),
    button('Zoom in', () => {
      zoom = stepZoom(zoom, 1);
      apply();
    }),
    button('Close', close),
  );
  overlay.addEventListener(
    'wheel',
    (event) => {
      event.preventDefault();
      zoom = stepZoom(zoom, event.deltaY < 0 ? 1 : -1);
      apply();
    },
    { passive: false },
  );
  overlay.addEventListener('pointerdown', (event) => {
    if ((event.target as HTMLElement).closest('button')) return;
    const start = { x: event.clientX - pan.x, y: event.clientY - pan.y };
    const move = (each: PointerEvent) => {
      pan = { x: each.clientX - start.x, y: each.clientY - start.y };
      apply();
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  });
  overlay.append(stage, tools);
  document.body.append(overlay);
  document.addEventListener('keydown', onKey, true);
  apply();
  return close;
}
