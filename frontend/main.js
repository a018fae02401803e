import { invoke, listen } from "/pelmor.js";

const status = document.getElementById("status");
const window_ = (command) => () =>
  invoke(`plugin:window|${command}`).catch((error) => (status.textContent = String(error)));

document.getElementById("minimize").addEventListener("click", window_("minimize"));
document.getElementById("maximize").addEventListener("click", window_("internal_toggle_maximize"));
document.getElementById("close").addEventListener("click", window_("close"));
document.getElementById("drag-area").addEventListener("mousedown", (event) => {
  if (event.button === 0 && event.detail === 1) window_("start_dragging")();
});
document.getElementById("drag-area").addEventListener("dblclick", window_("internal_toggle_maximize"));

const progress = document.getElementById("startup-progress");
await listen("startup-progress-event", ({ payload }) => {
  const item = document.createElement("li");
  item.textContent = typeof payload === "string" ? payload : JSON.stringify(payload);
  progress.append(item);
});

try {
  const info = await invoke("get_build_info");
  document.getElementById("name").textContent = info?.name ?? "pelmor";
  document.getElementById("version").textContent = info?.version ?? "";
  document.body.dataset.ready = "true";
} catch (error) {
  status.textContent = typeof error === "string" ? error : JSON.stringify(error);
}
