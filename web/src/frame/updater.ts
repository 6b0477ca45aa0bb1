// The silent self-update after a successful start: check, install, restart.
// The player is never asked and never told; failures go to the console.
import { inShell, invoke } from '../bridge';

interface UpdateOffer {
  rid: number;
  version?: string;
}

export async function runUpdateStep(): Promise<void> {
  if (!inShell()) return;
  try {
    const offer = await invoke<UpdateOffer | null>('plugin:updater|check');
    if (offer === null || offer === undefined) return;
    // The progress channel is left without a listener: nothing is shown.
    await invoke('plugin:updater|download_and_install', { rid: offer.rid, onEvent: null });
    await invoke('plugin:process|restart');
  } catch (failure) {
    console.error('[updater] check failed:', failure);
  }
}
