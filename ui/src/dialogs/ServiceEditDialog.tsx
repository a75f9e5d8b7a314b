// Placeholder until this view lands.
export function ServiceEditDialog() {
  return null;
}
