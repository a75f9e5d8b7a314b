// The edit dialog's view as its tests show it: the given props over quiet defaults, and a way to
// give it new props as its parent would.

import { render } from "@testing-library/react";
import { vi } from "vitest";
import { ServiceEditDialogView, type ServiceEditDialogViewProps } from "../dialogs/ServiceEditDialog";
import type { Service } from "../state/types";

export function showEditDialog(
  service: Service,
  projectServices: Service[],
  overrides: Partial<ServiceEditDialogViewProps> = {},
) {
  const props: ServiceEditDialogViewProps = {
    service,
    projectServices,
    isRunning: false,
    onClose: vi.fn(),
    onSave: vi.fn(async () => undefined),
    loadEnvironment: vi.fn(async () => []),
    ...overrides,
  };
  const view = render(<ServiceEditDialogView {...props} />);
  const rerender = (change: Partial<ServiceEditDialogViewProps>) => {
    Object.assign(props, change);
    view.rerender(<ServiceEditDialogView {...props} />);
  };
  return { props, rerender };
}
