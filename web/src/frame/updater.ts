// The silent self-update after a successful start: check, install, restart.
// The player is never asked and never told; failures go to the console.
import { callFacility, inShell } from '../bridge';

export async function runUpdateStep(): Promise<void> {
  if (!inShell()) return;
  try {
    const offer = await callFacility('plugin:updater|check');
    if (offer === null || offer === undefined) return;
    // The progress channel is left without a listener: nothing is shown.
    await callFacility('plugin:updater|download_and_install', { rid: offer.rid, onEvent: null });
    await callFacility('plugin:process|restart');
  } catch (failure) {
    console.error('[updater] check failed:', failure);
  }
}
