import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../testing/fakeHost";
import { resetStore } from "../testing/stores";
import { browseFolderInPage, confirmInPage, useDialogStore, type FolderListing } from "./dialogStore";
import { HostDialogs } from "./HostDialogs";
import { rememberFolder } from "./recentFolders";

afterEach(() => {
  resetStore(useDialogStore);
  localStorage.clear();
});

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

  it("opens a typed or pasted path on Enter, and says under the field when it is no folder", async () => {
    const list = vi.fn(async (p: string | null) => {
      if (p === "/nowhere") throw new Error("No folder at /nowhere");
      return listTree(p);
    });
    render(<HostDialogs />);
    const picked = browseFolderInPage(list);
    const dialog = await screen.findByRole("dialog", { name: "Choose a folder" });
    const field = within(dialog).getByRole("textbox", { name: "Folder path" });
    await within(dialog).findByRole("button", { name: "shop" });
    expect(field).toHaveValue("");

    await userEvent.type(field, "/nowhere{Enter}");
    const said = await within(dialog).findByRole("alert");
    expect(said).toHaveTextContent("No folder at /nowhere");
    expect(field).toHaveAccessibleDescription("No folder at /nowhere");
    expect(path()).toBe("/home/me");
    expect(field).toHaveValue("/nowhere");

    await userEvent.clear(field);
    await userEvent.type(field, "/srv{Enter}");
    await within(dialog).findByText("No folders here");
    expect(path()).toBe("/srv");
    expect(field).toHaveValue("");
    expect(within(dialog).queryByRole("alert")).toBeNull();
    await userEvent.click(within(dialog).getByRole("button", { name: "Choose this folder" }));
    await expect(picked).resolves.toBe("/srv");
  });

  it("says when a folder holds only hidden folders, and lists them when asked", async () => {
    const list = vi.fn(async (_: string | null, options?: { showHidden?: boolean }) =>
      options?.showHidden
        ? { path: "/root", parent: "/", folders: [".cache", ".config"], hiddenFolders: 2 }
        : { path: "/root", parent: "/", folders: [], hiddenFolders: 2 },
    );
    render(<HostDialogs />);
    void browseFolderInPage(list);
    const dialog = await screen.findByRole("dialog", { name: "Choose a folder" });
    const message = await within(dialog).findByText("Only hidden folders here");
    expect(within(dialog).queryByText("No folders here")).toBeNull();
    // The way out stands beside the message.
    const toggle = within(message).getByRole("checkbox", { name: "Show hidden folders" });
    await userEvent.click(toggle);
    await within(dialog).findByRole("button", { name: ".config" });
    expect(list).toHaveBeenLastCalledWith("/root", { showHidden: true });
    expect(within(dialog).getByRole("checkbox", { name: "Show hidden folders" })).toBeChecked();
  });

  it("offers the folders chosen before as one-click entries, newest first", async () => {
    for (const p of ["/srv/a", "/srv/b", "/srv/c", "/srv/a", "/srv/d", "/srv/e", "/srv/f"]) rememberFolder(p);
    render(<HostDialogs />);
    const picked = browseFolderInPage(listTree);
    const dialog = await screen.findByRole("dialog", { name: "Choose a folder" });
    const recent = await within(dialog).findByRole("list", { name: "Recent" });
    expect(within(recent).getAllByRole("button").map((b) => b.textContent)).toEqual([
      "/srv/f",
      "/srv/e",
      "/srv/d",
      "/srv/a",
      "/srv/c",
    ]);
    await userEvent.click(within(recent).getByRole("button", { name: "/srv/d" }));
    await expect(picked).resolves.toBe("/srv/d");
  });
});
