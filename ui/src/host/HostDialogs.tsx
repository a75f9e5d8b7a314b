import { ConfirmDialog } from "./ConfirmDialog";
import { useDialogStore } from "./dialogStore";
import { FolderBrowser } from "./FolderBrowser";

/** Shows the oldest pending in-page dialog; the others wait their turn. */
export function HostDialogs() {
  const request = useDialogStore((s) => s.requests[0]);
  const close = useDialogStore((s) => s.close);
  if (!request) return null;

  if (request.kind === "confirm") {
    return (
      <ConfirmDialog
        key={request.id}
        options={request.options}
        onAnswer={(ok) => {
          close(request.id);
          request.settle(ok);
        }}
      />
    );
  }
  return (
    <FolderBrowser
      key={request.id}
      list={request.list}
      onChoose={(path) => {
        close(request.id);
        request.settle(path);
      }}
    />
  );
}
