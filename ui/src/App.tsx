import { MainView } from "./views/MainView";

export function App() {
  return <MainView />;
}
