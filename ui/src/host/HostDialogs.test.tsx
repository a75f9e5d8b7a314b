import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../testing/fakeHost";
import { resetStore } from "../testing/stores";
import { browseFolderInPage, confirmInPage, useDialogStore, type FolderListing } from "./dialogStore";
import { HostDialogs } from "./HostDialogs";

afterEach(() => resetStore(useDialogStore));

const ask = (title: string) =>
  confirmInPage({ title, message: `About ${title}`, okLabel: "Delete", cancelLabel: "Keep" });

describe("in-page confirmation", () => {
  it.each([
    ["the confirm button", async () => userEvent.click(screen.getByRole("button", { name: "Delete" })), true],
    ["the cancel button", async () => userEvent.click(screen.getByRole("button", { name: "Keep" })), false],
    ["Escape", async () => userEvent.keyboard("{Escape}"), false],
    ["Enter on the focused button", async () => userEvent.keyboard("{Enter}"), false],
  ])("answers %s", async (_, act_, expected) => {
    render(<HostDialogs />);
    const answer = ask("Delete project Shop?");
    await screen.findByRole("alertdialog", { name: "Delete project Shop?" });
    await act_();
    await expect(answer).resolves.toBe(expected);
    // Gone once its leave motion has run.
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
  });

  it("shows queued requests one at a time, in order", async () => {
    render(<HostDialogs />);
    const first = ask("First?");
    const second = ask("Second?");
    await screen.findByRole("alertdialog", { name: "First?" });
    expect(screen.getAllByRole("alertdialog")).toHaveLength(1);

    await userEvent.click(screen.getByRole("button", { name: "Delete" }));
    const next = await screen.findByRole("alertdialog", { name: "Second?" });
    expect(next).toHaveAccessibleDescription("About Second?");
    await userEvent.click(within(next).getByRole("button", { name: "Keep" }));

    await expect(first).resolves.toBe(true);
    await expect(second).resolves.toBe(false);
  });
});

describe("in-page folder browser", () => {
  // A small folder tree of the machine the web host runs on.
  const tree: Record<string, FolderListing> = {
    "/": { path: "/", parent: null, folders: ["home", "srv"] },
    "/home": { path: "/home", parent: "/", folders: ["me"] },
    "/home/me": { path: "/home/me", parent: "/home", folders: ["shop", "blog"] },
    "/srv": { path: "/srv", parent: "/", folders: [] },
  };
  const listTree = vi.fn(async (path: string | null) => {
    const listing = tree[path ?? "/home/me"];
    if (!listing) throw new Error(`Permission denied (os error 13)`);
    return listing;
  });

  beforeEach(() => listTree.mockClear());

  const openBrowser = async () => {
    render(<HostDialogs />);
    const picked = browseFolderInPage(listTree);
    const dialog = await screen.findByRole("dialog", { name: "Choose a folder" });
    await within(dialog).findByRole("button", { name: "shop" });
    return { picked, dialog };
  };
  const path = () => screen.getByTestId("folder-path").textContent;

  it("walks up to the root and down again, building paths from the listing", async () => {
    const { picked, dialog } = await openBrowser();
    expect(path()).toBe("/home/me");

    const up = within(dialog).getByRole("button", { name: "Parent folder" });
    await userEvent.click(up);
    await within(dialog).findByRole("button", { name: "me" });
    await userEvent.click(up);
    await within(dialog).findByRole("button", { name: "srv" });
    expect(up).toBeDisabled();

    await userEvent.click(within(dialog).getByRole("button", { name: "srv" }));
    await within(dialog).findByText("No folders here");
    expect(path()).toBe("/srv");
    await userEvent.click(within(dialog).getByRole("button", { name: "Choose this folder" }));

    await expect(picked).resolves.toBe("/srv");
    expect(listTree.mock.calls.map((c) => c[0])).toEqual([null, "/home", "/", "/srv"]);
  });

  it("shows a listing error as received and keeps the last folder", async () => {
    // "blog" is in the listing but cannot be read.
    const { picked, dialog } = await openBrowser();
    await userEvent.click(within(dialog).getByRole("button", { name: "blog" }));

    expect(await within(dialog).findByRole("alert")).toHaveTextContent("Permission denied (os error 13)");
    expect(path()).toBe("/home/me");
    await userEvent.click(within(dialog).getByRole("button", { name: "Choose this folder" }));
    await expect(picked).resolves.toBe("/home/me");
  });

  it.each([
    ["Cancel", async (d: HTMLElement) => userEvent.click(within(d).getByRole("button", { name: "Cancel" }))],
    ["Escape", async () => userEvent.keyboard("{Escape}")],
  ])("%s answers null", async (_, dismiss) => {
    const { picked, dialog } = await openBrowser();
    await dismiss(dialog);
    await expect(picked).resolves.toBeNull();
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("ignores a slow answer that a newer request has overtaken", async () => {
    const slow = deferred<FolderListing>();
    const list = vi.fn(async (p: string | null) => (p === "/home/me/shop" ? slow.promise : listTree(p)));
    render(<HostDialogs />);
    const picked = browseFolderInPage(list);
    const dialog = await screen.findByRole("dialog", { name: "Choose a folder" });

    await userEvent.click(await within(dialog).findByRole("button", { name: "shop" }));
    await userEvent.click(within(dialog).getByRole("button", { name: "Home folder" }));
    await within(dialog).findByRole("button", { name: "blog" });
    await act(async () => slow.resolve({ path: "/home/me/shop", parent: "/home/me", folders: ["src"] }));

    expect(path()).toBe("/home/me");
    expect(within(dialog).queryByRole("button", { name: "src" })).toBeNull();
    await userEvent.click(within(dialog).getByRole("button", { name: "Choose this folder" }));
    await expect(picked).resolves.toBe("/home/me");
  });
});
