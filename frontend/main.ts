// The minimal page: the program's name and version, a live list of the start-up's progress, and
// a title bar whose buttons reach the window's built-in commands.
import { invoke, listen } from "./pelmor.js";

function element(id: string): HTMLElement {
  const found = document.getElementById(id);
  if (found === null) throw new Error(`the page has no #${id}`);
  return found;
}

const status = element("status");
const describe = (error: unknown): string =>
  typeof error === "string" ? error : JSON.stringify(error);
const windowCommand = (command: string) => (): void => {
  invoke(`plugin:window|${command}`).catch((error: unknown) => {
    status.textContent = describe(error);
  });
};

element("minimize").addEventListener("click", windowCommand("minimize"));
element("maximize").addEventListener("click", windowCommand("internal_toggle_maximize"));
element("close").addEventListener("click", windowCommand("close"));
const dragArea = element("drag-area");
dragArea.addEventListener("mousedown", (event: MouseEvent) => {
  if (event.button === 0 && event.detail === 1) windowCommand("start_dragging")();
});
dragArea.addEventListener("dblclick", windowCommand("internal_toggle_maximize"));

type StartupProgress = { phase?: string; status?: string; detail?: string | null };

const progress = element("startup-progress");
await listen<StartupProgress | string>("startup-progress-event", ({ payload }) => {
  const item = document.createElement("li");
  item.textContent =
    typeof payload === "string"
      ? payload
      : [payload.phase, payload.status, payload.detail].filter((part) => part).join(" ");
  progress.append(item);
});

try {
  const [name, info] = await Promise.all([
    invoke<string>("plugin:app|name"),
    invoke<{ version: string }>("get_build_info"),
  ]);
  element("name").textContent = name;
  element("version").textContent = info.version;
  document.body.dataset.ready = "true";
} catch (error) {
  status.textContent = describe(error);
}
