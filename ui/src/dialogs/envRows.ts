// The edit dialog's environment rows: a service's own variables and its env files as the user
// edits them, the checks that block a save, and the keys they are saved as.

import type { Service } from "../state/types";

export interface VariableRow {
  /** Stays with the row while rows above it come and go. */
  key: number;
  name: string;
  value: string;
}

export interface FileRow {
  key: number;
  path: string;
}

let lastKey = 0;
export const newRowKey = () => ++lastKey;

export const variableRowsOf = (env: Service["env"]): VariableRow[] =>
  Object.entries(env ?? {}).map(([name, value]) => ({ key: newRowKey(), name, value }));

export const fileRowsOf = (files: Service["envFiles"]): FileRow[] =>
  (files ?? []).map((path) => ({ key: newRowKey(), path }));

/** What the shell and the core accept as a variable name. */
const NAME = /^[A-Za-z_][A-Za-z0-9_]*$/;

export type RowProblem = "Needs a name" | "Not a valid name" | "Used twice";

/** A row with neither a name nor a value: dropped on save, never marked. */
const isBlank = (row: VariableRow) => row.name.trim() === "" && row.value.trim() === "";

/** The problem of each row, in row order; null where the row is fine. */
export function rowProblems(rows: readonly VariableRow[]): (RowProblem | null)[] {
  const counts = new Map<string, number>();
  for (const row of rows) {
    const name = row.name.trim();
    if (name !== "") counts.set(name, (counts.get(name) ?? 0) + 1);
  }
  return rows.map((row) => {
    if (isBlank(row)) return null;
    const name = row.name.trim();
    if (name === "") return "Needs a name";
    if (!NAME.test(name)) return "Not a valid name";
    return (counts.get(name) ?? 0) > 1 ? "Used twice" : null;
  });
}

/** The env key to save: only when some row is filled in, so a service without one stays without. */
export function envOf(rows: readonly VariableRow[]): Pick<Service, "env"> {
  const filled = rows.filter((row) => !isBlank(row));
  if (filled.length === 0) return {};
  // Names are trimmed; a value keeps its spaces, which may be meant.
  return { env: Object.fromEntries(filled.map((row) => [row.name.trim(), row.value])) };
}

/** The envFiles key to save: the listed paths in order, left out when there are none. */
export function envFilesOf(rows: readonly FileRow[]): Pick<Service, "envFiles"> {
  const paths = rows.map((row) => row.path.trim()).filter((path) => path !== "");
  return paths.length === 0 ? {} : { envFiles: paths };
}
