import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { Modal } from "./Modal";

/** A page with a button that opens a dialog, as the dashboard's buttons do. */
function Opener({ onClose = () => {}, layer }: { onClose?: () => void; layer?: "page" | "host" }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Open {layer ?? "page"}
      </button>
      <Modal
        open={open}
        layer={layer}
        title={`Dialog ${layer ?? "page"}`}
        subtitle="A line under the title"
        onClose={() => {
          onClose();
          setOpen(false);
        }}
      >
        <p>Body</p>
      </Modal>
    </>
  );
}

describe("Modal", () => {
  it("is named by its title, described by its subtitle, and takes the focus in and back out", async () => {
    render(<Opener />);
    const opener = screen.getByRole("button", { name: "Open page" });
    await userEvent.click(opener);

    const dialog = screen.getByRole("dialog", { name: "Dialog page" });
    expect(dialog).toHaveAccessibleDescription("A line under the title");
    expect(dialog).toHaveFocus();

    await userEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(opener).toHaveFocus();
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("ignores clicks on the overlay and closes on Escape pressed anywhere", async () => {
    const onClose = vi.fn();
    render(<Opener onClose={onClose} />);
    await userEvent.click(screen.getByRole("button", { name: "Open page" }));
    const dialog = screen.getByRole("dialog");

    await userEvent.click(dialog.parentElement!);
    expect(onClose).not.toHaveBeenCalled();

    // Escape from outside the dialog counts too.
    document.body.focus();
    await userEvent.keyboard("{Escape}");
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("lets a host dialog above a page dialog take Escape for itself", async () => {
    const pageClose = vi.fn();
    const hostClose = vi.fn();
    render(
      <>
        <Opener onClose={pageClose} />
        <Opener onClose={hostClose} layer="host" />
      </>,
    );
    await userEvent.click(screen.getByRole("button", { name: "Open page" }));
    await userEvent.click(screen.getByRole("button", { name: "Open host" }));

    await userEvent.keyboard("{Escape}");
    expect(hostClose).toHaveBeenCalledTimes(1);
    expect(pageClose).not.toHaveBeenCalled();

    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Dialog host" })).toBeNull());
    await userEvent.keyboard("{Escape}");
    expect(pageClose).toHaveBeenCalledTimes(1);
    expect(hostClose).toHaveBeenCalledTimes(1);
  });
});
