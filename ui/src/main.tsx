import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import { App } from "./App";
import "./index.css";
import { startupMark } from "./host/startupMarks";
import { beginFirstLoad, firstListOrTimeout } from "./state/startup";
import { prefetchLazyParts } from "./views/lazyParts";

// How long the first render waits for the first list: the core answers in a few milliseconds,
// and a first frame with the list beats a loading line that is replaced one frame later.
const FIRST_LIST_WAIT_MS = 150;

startupMark("script-evaluated");
const firstList = beginFirstLoad();
const root = createRoot(document.getElementById("root")!);

void firstListOrTimeout(firstList, FIRST_LIST_WAIT_MS).then(() => {
  flushSync(() =>
    root.render(
      <StrictMode>
        <App />
      </StrictMode>,
    ),
  );
  // What the first view does not draw (log view, dialogs, ports panel) loads when the page is idle.
  prefetchLazyParts();
});
