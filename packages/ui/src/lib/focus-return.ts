/**
 * The focus of a layer (dialog or sheet): taken into the layer as it opens, and given back to the
 * control that had it before (the opener) as the layer leaves, when the focus is in the leaving
 * layer or nowhere. Made when the layer is created, before anything in it can take the focus.
 */
export function layerFocus(doc: Document | undefined = globalThis.document) {
  const active = doc?.activeElement;
  const opener = active instanceof HTMLElement && active !== doc?.body ? active : null;
  let layer: HTMLElement | null = null;
  return {
    enter(node: HTMLElement): void {
      layer = node;
      if (!node.contains(doc?.activeElement ?? null)) node.focus({ preventScroll: true });
    },
    leave(): void {
      const now = doc?.activeElement ?? null;
      const lost = now === null || now === doc?.body || (layer?.contains(now) ?? false);
      if (lost && opener?.isConnected && !layer?.contains(opener)) opener.focus({ preventScroll: true });
    }
  };
}
