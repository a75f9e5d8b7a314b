import { act, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useNotificationStore } from "../state/notificationStore";
import type { EnvironmentVariable, Service } from "../state/types";
import { deferred } from "../testing/fakeHost";
import { EFFECTIVE_HINT, MASK } from "./EffectiveEnvironment";
import { showEditDialog } from "../testing/editDialog";
import type { ServiceEditDialogViewProps } from "./ServiceEditDialog";

afterEach(() => useNotificationStore.setState({ toasts: [] }));

const api: Service = { id: "s-api", name: "api", command: "npm run dev", cwd: "/work/shop/api", port: 3000, enabled: true };

const show = (overrides: Partial<ServiceEditDialogViewProps> = {}) => showEditDialog(api, [api], overrides);

const environment = () => screen.getByRole("group", { name: "Environment" });
const button = (name: string) => within(environment()).getByRole("button", { name });
const box = (name: string) => within(environment()).getByRole("textbox", { name });
const save = () => screen.getByRole("button", { name: "Save" });

/** The name and value of each variable row, in order. */
const variableRows = () =>
  within(environment())
    .queryAllByRole("textbox", { name: /^Variable name \d+$/ })
    .map((_, i) => [box(`Variable name ${i + 1}`), box(`Variable value ${i + 1}`)].map((b) => (b as HTMLInputElement).value));

async function addVariable(name: string, value: string) {
  await userEvent.click(button("Add variable"));
  const n = variableRows().length;
  if (name) await userEvent.type(box(`Variable name ${n}`), name);
  if (value) await userEvent.type(box(`Variable value ${n}`), value);
}

async function savedService(props: ServiceEditDialogViewProps): Promise<Service> {
  await userEvent.click(save());
  expect(props.onSave).toHaveBeenCalledTimes(1);
  return vi.mocked(props.onSave).mock.calls[0]![0];
}

describe("environment rows", () => {
  it("shows the stored variables and env files as numbered rows, without Load .env once a file is listed", () => {
    show({ service: { ...api, env: { DEBUG: "1", GREETING: "hello there" }, envFiles: [".env", "/etc/shop.env"] } });
    expect(variableRows()).toEqual([
      ["DEBUG", "1"],
      ["GREETING", "hello there"],
    ]);
    expect(box("Env file 1")).toHaveValue(".env");
    expect(box("Env file 2")).toHaveValue("/etc/shop.env");
    expect(within(environment()).queryByRole("button", { name: "Load .env" })).toBeNull();
  });

  it("adds a row with the focus in it and removes a row without moving the others' text", async () => {
    show({ service: { ...api, env: { A: "1", B: "2" } } });
    await userEvent.click(button("Add variable"));
    expect(box("Variable name 3")).toHaveFocus();
    await userEvent.type(box("Variable name 3"), "C");
    await userEvent.type(box("Variable value 3"), "3");

    await userEvent.click(button("Remove variable 1"));
    expect(variableRows()).toEqual([
      ["B", "2"],
      ["C", "3"],
    ]);
    // Typing into a row after a removal changes that row only.
    await userEvent.type(box("Variable value 1"), "0");
    expect(variableRows()).toEqual([
      ["B", "20"],
      ["C", "3"],
    ]);

    await userEvent.click(button("Load .env"));
    await userEvent.click(button("Add env file"));
    expect(box("Env file 2")).toHaveFocus();
    await userEvent.type(box("Env file 2"), "local.env");
    await userEvent.click(button("Remove env file 1"));
    expect(box("Env file 1")).toHaveValue("local.env");
    expect(within(environment()).queryByRole("textbox", { name: "Env file 2" })).toBeNull();
  });

  // Rows typed in (name, value) and the mark each then carries.
  it.each<[string, [string, string][], (string | null)[]]>([
    ["a name starting with a digit", [["1PORT", "80"]], ["Not a valid name"]],
    ["a name with a dash", [["MY-VAR", "x"]], ["Not a valid name"]],
    ["a value without a name", [["", "x"]], ["Needs a name"]],
    ["the same name twice", [["PORT", "1"], ["HOST", "h"], ["PORT", "2"]], ["Used twice", null, "Used twice"]],
    ["the same name once with spaces around it", [["PORT", "1"], [" PORT ", "2"]], ["Used twice", "Used twice"]],
    ["names of letters, digits and underscores", [["_private", "1"], ["Port9", "2"]], [null, null]],
    ["a blank row", [["", ""]], [null]],
  ])("%s", async (_, rows, marks) => {
    const { props } = show();
    for (const [name, value] of rows) await addVariable(name, value);

    marks.forEach((mark, i) => {
      const name = box(`Variable name ${i + 1}`);
      expect(name).toHaveAttribute("aria-invalid", String(mark !== null));
      if (mark === null) expect(name).not.toHaveAccessibleDescription();
      else expect(name).toHaveAccessibleDescription(mark);
    });
    const blocked = marks.some((mark) => mark !== null);
    expect(save()).toHaveProperty("disabled", blocked);
    // Enter submits the form, which refuses as well.
    await userEvent.type(box("Variable value 1"), "{Enter}");
    expect(props.onSave).toHaveBeenCalledTimes(blocked ? 0 : 1);
  });

  it("lets a save through once a marked row is put right", async () => {
    const { props } = show();
    await addVariable("PORT", "1");
    await addVariable("PORT", "2");
    expect(save()).toBeDisabled();
    await userEvent.clear(box("Variable name 2"));
    await userEvent.type(box("Variable name 2"), "HOST");
    expect(box("Variable name 2")).toHaveAttribute("aria-invalid", "false");
    expect((await savedService(props)).env).toEqual({ PORT: "1", HOST: "2" });
  });

  // The service as stored, what is done, and its env and envFiles keys as saved.
  it.each<[string, Partial<Service>, () => Promise<void>, Service["env"] | "absent", Service["envFiles"] | "absent"]>([
    ["untouched, without either", {}, async () => {}, "absent", "absent"],
    ["untouched, with both", { env: { A: "1" }, envFiles: [".env"] }, async () => {}, { A: "1" }, [".env"]],
    ["one variable added", {}, () => addVariable("PORT", "8080"), { PORT: "8080" }, "absent"],
    ["a name trimmed, its value kept as typed", {}, () => addVariable(" GREETING ", " hi "), { GREETING: " hi " }, "absent"],
    [
      "blank rows dropped",
      {},
      async () => {
        await addVariable("", "");
        await addVariable("A", "1");
        await userEvent.click(button("Add env file"));
      },
      { A: "1" },
      "absent",
    ],
    ["Load .env", {}, () => userEvent.click(button("Load .env")), "absent", [".env"]],
    [
      "the last variable and file removed",
      { env: { A: "1" }, envFiles: [".env"] },
      async () => {
        await userEvent.click(button("Remove variable 1"));
        await userEvent.click(button("Remove env file 1"));
      },
      "absent",
      "absent",
    ],
    [
      "files kept in their order, paths trimmed",
      { envFiles: [".env"] },
      async () => {
        await userEvent.click(button("Add env file"));
        await userEvent.type(box("Env file 2"), " .env.local ");
      },
      "absent",
      [".env", ".env.local"],
    ],
  ])("%s", async (_, stored, edit, env, envFiles) => {
    const service = { ...api, ...stored };
    const { props } = show({ service });
    await edit();
    const saved = await savedService(props);
    const { env: savedEnv, envFiles: savedFiles, ...rest } = saved;
    expect("env" in saved ? savedEnv : "absent").toEqual(env);
    expect("envFiles" in saved ? savedFiles : "absent").toEqual(envFiles);
    // Nothing else changed.
    const { env: _env, envFiles: _files, ...before } = service;
    expect(rest).toEqual(before);
  });
});

describe("effective environment", () => {
  const answer: EnvironmentVariable[] = [
    { name: "HOME", value: "/home/me", source: "corvel" },
    { name: "PORT", value: "8080", source: "service" },
    { name: "PORT", value: "3000", source: ".env", overridden: true },
    { name: "API_KEY", value: "k-123", source: "/etc/shop.env" },
  ];
  const region = () => screen.getByRole("region", { name: "Effective environment" });
  const open = () => userEvent.click(button("Show effective environment"));
  /** The cells of each row under the header, as shown. */
  const lines = () =>
    within(region())
      .getAllByRole("row")
      .slice(1)
      .map((row) => within(row).getAllByRole("cell").map((cell) => cell.textContent));

  it("asks for the stored service when opened and lists the answer in its order, with sources", async () => {
    const { props } = show({ loadEnvironment: vi.fn(async () => answer) });
    expect(screen.queryByRole("region", { name: "Effective environment" })).toBeNull();
    expect(button("Show effective environment")).toHaveAttribute("aria-expanded", "false");
    await open();
    expect(props.loadEnvironment).toHaveBeenCalledWith("s-api");
    expect(button("Show effective environment")).toHaveAttribute("aria-expanded", "true");
    expect(within(region()).getByText(EFFECTIVE_HINT)).toBeInTheDocument();
    expect(within(region()).getAllByRole("columnheader").map((h) => h.textContent)).toEqual(["Name", "Value", "Source"]);
    expect(await within(region()).findAllByRole("row")).toHaveLength(answer.length + 1);
    expect(lines()).toEqual([
      ["HOME", "/home/me", "corvel"],
      ["PORT", "8080", "service"],
      ["PORT (overridden)", "3000", ".env"],
      ["API_KEY", MASK, "/etc/shop.env"],
    ]);

    await userEvent.click(button("Show effective environment"));
    expect(screen.queryByRole("region", { name: "Effective environment" })).toBeNull();
  });

  it("strikes through the overridden row only, name and value", async () => {
    show({ loadEnvironment: vi.fn(async () => answer) });
    await open();
    const rows = (await within(region()).findAllByRole("row")).slice(1);
    const struck = rows.map((row) => within(row).queryAllByRole("deletion").map((d) => d.textContent));
    expect(struck).toEqual([[], [], ["PORT", "3000"], []]);
  });

  it("hides the values of names that look like secrets, each revealed and hidden again on its own", async () => {
    const names = ["API_KEY", "db_password", "GITHUB_TOKEN", "ClientSecret", "PGPASS", "PRIVATE_PEM", "gcp_credentials", "PORT", "NODE_ENV", "PATH"];
    const secret = new Set(names.slice(0, 7));
    const rows = names.map((name) => ({ name, value: `value of ${name}`, source: "service" }));
    show({ loadEnvironment: vi.fn(async () => rows) });
    await open();
    await within(region()).findAllByRole("row");

    expect(lines().map(([name, value]) => [name, value])).toEqual(
      names.map((name) => [name, secret.has(name) ? MASK : `value of ${name}`]),
    );
    expect(within(region()).getAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual(
      [...secret].map((name) => `Reveal ${name}`),
    );

    await userEvent.click(within(region()).getByRole("button", { name: "Reveal db_password" }));
    expect(lines()[1]).toEqual(["db_password", "value of db_password", "service"]);
    expect(lines()[0]![1]).toBe(MASK);
    await userEvent.click(within(region()).getByRole("button", { name: "Hide db_password" }));
    expect(lines()[1]![1]).toBe(MASK);
    expect(within(region()).queryByRole("button", { name: /^Hide / })).toBeNull();
  });

  it("shows the core's refusal in the list's place, and nothing as a notification", async () => {
    const failure = "Cannot read env file .env: No such file or directory (os error 2)";
    show({ loadEnvironment: vi.fn(() => Promise.reject(new Error(failure))) });
    await open();
    expect(await within(region()).findByRole("alert")).toHaveTextContent(failure);
    expect(within(region()).queryByRole("table")).toBeNull();
    expect(useNotificationStore.getState().toasts).toEqual([]);
  });

  it("asks again for a service stored anew and never shows the earlier, late answer", async () => {
    const first = deferred<EnvironmentVariable[]>();
    const second = deferred<EnvironmentVariable[]>();
    const load = vi.fn().mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const { rerender } = show({ loadEnvironment: load });
    await open();
    expect(within(region()).getByText("Loading…")).toBeInTheDocument();

    rerender({ service: { ...api, env: { PORT: "9000" } } });
    expect(load).toHaveBeenCalledTimes(2);
    await act(async () => second.resolve([{ name: "PORT", value: "9000", source: "service" }]));
    await act(async () => first.resolve([{ name: "PORT", value: "1", source: "service" }]));
    expect(lines()).toEqual([["PORT", "9000", "service"]]);
  });
});
