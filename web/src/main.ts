import './style.css';
import { invoke, listen } from './bridge';

const output = document.getElementById('launcher-output') as HTMLPreElement;
const eventList = document.getElementById('launcher-events') as HTMLUListElement;

function show(text: string): void {
  output.textContent = text;
}

document.getElementById('launcher-specs')?.addEventListener('click', () => {
  invoke<unknown>('get_system_specs')
    .then((specs) => show(JSON.stringify(specs)))
    .catch((error: unknown) => show(`error: ${String(error)}`));
});

document.getElementById('titlebar-minimize')?.addEventListener('click', () => {
  void invoke('plugin:window|minimize', { label: 'main' });
});

document.getElementById('titlebar-close')?.addEventListener('click', () => {
  void invoke('plugin:window|close', { label: 'main' });
});

for (const name of ['game-phase', 'game-download-progress']) {
  void listen<unknown>(name, (payload) => {
    const item = document.createElement('li');
    item.textContent = `${name} ${JSON.stringify(payload)}`;
    eventList.append(item);
  });
}

document.body.dataset.ready = 'true';
