import { describe, expect, it, vi } from "vitest";
import { deferred, installFakeHost } from "../testing/fakeHost";
import { backendClient } from "./backendClient";
import type { DetectionResult, Project, ServiceState } from "./types";

const service = { id: "s1", name: "web", command: "npm run dev", cwd: "/p", enabled: true };
const project: Project = { id: "p1", name: "Shop", services: [service], createdAt: "2024-01-01T00:00:00Z" };
const detection: DetectionResult = { folderLabel: "api", services: [service], warnings: ["w"] };

describe("backendClient", () => {
  const requests: [string, (c: typeof backendClient) => Promise<unknown>, string, Record<string, unknown>][] = [
    ["listProjects", (c) => c.listProjects(), "list_projects", {}],
    ["detectServices", (c) => c.detectServices("/home/me/shop"), "detect_services", { path: "/home/me/shop" }],
    ["createProjectFromDetection", (c) => c.createProjectFromDetection(detection), "create_project_from_detection", { detection }],
    ["addFolderToProject", (c) => c.addFolderToProject("p1", detection), "add_folder_to_project", { projectId: "p1", detection }],
    ["updateProject", (c) => c.updateProject(project), "update_project", { project }],
    ["deleteProject", (c) => c.deleteProject("p1"), "delete_project", { projectId: "p1" }],
    ["startService", (c) => c.startService("s1"), "start_service", { serviceId: "s1" }],
    ["startService over a busy port", (c) => c.startService("s1", true), "start_service", { serviceId: "s1", ignoreBusyPort: true }],
    ["startService without its dependencies", (c) => c.startService("s1", false, true), "start_service", { serviceId: "s1", withoutDependencies: true }],
    ["stopService", (c) => c.stopService("s1"), "stop_service", { serviceId: "s1" }],
    ["stopProject", (c) => c.stopProject("p1"), "stop_project", { projectId: "p1" }],
    ["listRunning", (c) => c.listRunning(), "list_running", {}],
    ["listServiceStates", (c) => c.listServiceStates(), "list_service_states", {}],
    ["getServiceUsage", (c) => c.getServiceUsage("s1"), "get_service_usage", { serviceId: "s1" }],
    ["getServiceEnvironment", (c) => c.getServiceEnvironment("s1"), "get_service_environment", { serviceId: "s1" }],
    ["getRecentLogs", (c) => c.getRecentLogs("s1"), "get_recent_logs", { serviceId: "s1" }],
    ["listListeningPorts", (c) => c.listListeningPorts(), "list_listening_ports", {}],
    ["killPortProcess", (c) => c.killPortProcess(4242, true), "kill_port_process", { pid: 4242, force: true }],
  ];

  it.each(requests)("%s sends its command with exactly its keys and returns the answer", async (_, op, cmd, args) => {
    const answer = { marker: cmd };
    const fake = installFakeHost("desktop", { [cmd]: () => answer });
    await expect(op(backendClient)).resolves.toBe(answer);
    expect(fake.calls).toEqual([{ name: cmd, args }]);
    // Sent as the command table names them: nothing added, nothing renamed.
    expect(Object.keys(fake.calls[0]!.args ?? {})).toEqual(Object.keys(args));
  });

  it("sends the detection record exactly as received, unknown keys included", async () => {
    const received = { ...detection, extra: { kept: 1 } } as DetectionResult;
    const fake = installFakeHost("web", { create_project_from_detection: () => project });
    await backendClient.createProjectFromDetection(received);
    expect(fake.calls[0]!.args).toEqual({ detection: received });
    expect(fake.calls[0]!.args!.detection).toBe(received);
  });

  it("passes the host's rejection through unchanged", async () => {
    const failure = new Error("invalid args `serviceId` for command `start_service`: command start_service missing required key serviceId");
    installFakeHost("desktop", { start_service: () => Promise.reject(failure) });
    await expect(backendClient.startService("s1")).rejects.toBe(failure);

    installFakeHost("desktop", { stop_service: () => Promise.reject("plain text") });
    await expect(backendClient.stopService("s1")).rejects.toBe("plain text");
  });

  it("fails without calling anything outside the host", async () => {
    await expect(backendClient.listProjects()).rejects.toThrow(/not running inside the Corvel host/);
  });

  it("does not wait for one call before sending the next", async () => {
    const first = deferred<Project[]>();
    const fake = installFakeHost("desktop", { list_projects: () => first.promise, list_running: () => [] });
    const slow = backendClient.listProjects();
    await expect(backendClient.listRunning()).resolves.toEqual([]);
    expect(fake.calls.map((c) => c.name)).toEqual(["list_projects", "list_running"]);
    first.resolve([project]);
    await expect(slow).resolves.toEqual([project]);
  });
});

describe("event subscriptions", () => {
  const running: ServiceState = { serviceId: "s1", status: "running", pid: 7, startedAt: "t" };

  it("delivers each payload until the subscription is ended", async () => {
    const fake = installFakeHost("desktop");
    const seen = vi.fn();
    const end = backendClient.onServiceStatus(seen);
    await vi.waitFor(() => expect(fake.listenerCount("service-status")).toBe(1));
    fake.emit("service-status", running);
    fake.emit("service-log", { serviceId: "s1", line: "x", stream: "stdout", timestamp: "t" });
    expect(seen.mock.calls).toEqual([[running]]);

    end();
    expect(fake.listenerCount("service-status")).toBe(0);
    fake.emit("service-status", running);
    expect(seen).toHaveBeenCalledTimes(1);
  });

  it("ends a subscription that is ended before the host confirms it", async () => {
    const fake = installFakeHost("web");
    const confirm = deferred<void>();
    const listen = fake.host.listen.bind(fake.host);
    fake.host.listen = async (event, handler) => {
      await confirm.promise;
      return listen(event, handler);
    };
    const seen = vi.fn();
    const end = backendClient.onServiceLog(seen);
    end();
    confirm.resolve();
    await vi.waitFor(() => expect(fake.listenerCount("service-log")).toBe(0));
    // Give the confirmation every chance to register a listener that outlives the end.
    await new Promise((r) => setTimeout(r, 0));
    fake.emit("service-log", { serviceId: "s1", line: "x", stream: "stdout", timestamp: "t" });
    expect(fake.listenerCount("service-log")).toBe(0);
    expect(seen).not.toHaveBeenCalled();
  });
});
