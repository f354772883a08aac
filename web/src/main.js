import { appVersion, invoke, listen } from './bridge.js';
import './style.css';

const byId = (id) => document.getElementById(id);

function renderStatus(snapshot) {
  const message = byId('message');
  const path = byId('path');
  const error = byId('error');
  const errorRow = byId('error-row');
  const dot = byId('status-dot');
  if (!message || !path || !error || !errorRow || !dot) {
    return;
  }
  message.textContent = snapshot.message;
  path.textContent = snapshot.last_saved_path ?? '-';
  error.textContent = snapshot.last_error ?? '-';
  dot.dataset.phase = snapshot.phase;
  const hasError = typeof snapshot.last_error === 'string' && snapshot.last_error !== '';
  errorRow.classList.toggle('hidden', !hasError);
}

function applyStorageMode(mode) {
  const button = byId('config-btn');
  if (!button) {
    return;
  }
  button.dataset.mode = mode;
  button.title = mode === 'wsl' ? 'Mode: WSL (click to switch)' : 'Mode: Windows (click to switch)';
}

async function requestCapture() {
  try {
    const outcome = await invoke('trigger_capture');
    // A capture that went through reports its progress as state_emit events; one that
    // did not (refused, failed) may have left no event behind, so fetch the status.
    if (outcome?.ok !== true) {
      renderStatus(await invoke('get_status'));
    }
  } catch {
    // A failed request leaves the page as it is.
  }
}

async function toggleStorageMode() {
  try {
    applyStorageMode(await invoke('toggle_storage_mode'));
  } catch {
    // The program keeps the previous mode, and so does the button.
  }
}

async function showVersion() {
  const label = byId('version');
  if (!label) {
    return;
  }
  try {
    const version = await appVersion();
    label.textContent = `v${version}`;
    label.title = `tovik v${version}`;
  } catch {
    label.textContent = 'v?';
  }
}

function startDragOnPress(event) {
  if (!(event instanceof MouseEvent) || event.button !== 0) {
    return;
  }
  // Buttons keep their clicks; the window moves through the program, not through
  // the shell's drag markers, which the page may not use.
  if (event.target instanceof Element && event.target.closest('button, select')) {
    return;
  }
  invoke('drag_window').catch(() => {});
}

function onKeyDown(event) {
  const key = (event.key ?? '').toLowerCase();
  if (event.altKey && key === 's') {
    event.preventDefault();
    requestCapture();
  } else if (event.ctrlKey && key === 'e') {
    event.preventDefault();
    invoke('test_error').catch(() => {});
  }
}

async function start() {
  document.querySelector('.hud')?.addEventListener('mousedown', startDragOnPress);
  byId('capture-btn')?.addEventListener('click', () => requestCapture());
  byId('config-btn')?.addEventListener('click', () => toggleStorageMode());
  byId('close-btn')?.addEventListener('click', () => invoke('hide_app').catch(() => {}));

  await listen('state_emit', renderStatus);
  window.addEventListener('keydown', onKeyDown);

  applyStorageMode(await invoke('get_storage_mode'));

  const [status] = await Promise.allSettled([
    invoke('get_status').then(renderStatus),
    showVersion(),
  ]);
  if (status.status === 'rejected') {
    throw status.reason;
  }
}

function startLogged() {
  // A failed step ends the start-up there; what is already on the page stays.
  start().catch((error) => console.error('tovik: start-up stopped:', error));
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', startLogged, { once: true });
} else {
  startLogged();
}
