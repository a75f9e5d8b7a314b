import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { notify, useNotificationStore } from "../state/notificationStore";
import { NotificationStack } from "./NotificationStack";

afterEach(() => useNotificationStore.setState({ toasts: [] }));

describe("NotificationStack", () => {
  it("shows each kind with its message and dismisses on request", async () => {
        render(<NotificationStack />);
    act(() => {
      notify.error("Failed to load projects: failed to parse db file at /x/db.json");
      notify.success("Project created");
    });

    expect(screen.getByRole("alert")).toHaveTextContent("Failed to load projects: failed to parse db file at /x/db.json");
    expect(screen.getByRole("status")).toHaveTextContent("Project created");
    const buttons = screen.getAllByRole("button", { name: "Dismiss" });
    expect(buttons).toHaveLength(2);

    await userEvent.click(buttons[0]!);
    // Gone once its leave animation has run.
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull(), { timeout: 3000 });
    expect(screen.getByRole("status")).toHaveTextContent("Project created");
  });
});
