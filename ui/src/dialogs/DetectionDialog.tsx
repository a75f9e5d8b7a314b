// Placeholder until this view lands.
export function DetectionDialog() {
  return null;
}
