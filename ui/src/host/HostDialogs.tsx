import { ConfirmDialog } from "./ConfirmDialog";
import { useDialogStore } from "./dialogStore";
import { FolderBrowser } from "./FolderBrowser";

/** Shows the oldest pending in-page dialog; the others wait their turn. */
export function HostDialogs() {
  const request = useDialogStore((s) => s.requests[0]);
  const close = useDialogStore((s) => s.close);
  const confirm = request?.kind === "confirm" ? request : null;
  const folder = request?.kind === "folder" ? request : null;

  return (
    <>
      <ConfirmDialog
        options={confirm?.options ?? null}
        requestId={confirm?.id}
        onAnswer={(ok) => {
          if (!confirm) return;
          close(confirm.id);
          confirm.settle(ok);
        }}
      />
      <FolderBrowser
        list={folder?.list ?? null}
        requestId={folder?.id}
        onChoose={(path) => {
          if (!folder) return;
          close(folder.id);
          folder.settle(path);
        }}
      />
    </>
  );
}
