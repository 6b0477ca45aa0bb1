// The page's build-time settings: the API origin is the same value the native
// side was built with, so one build never talks to two servers.
export const API_ORIGIN: string = __MK_API_ORIGIN__;
export const APP_VERSION: string = __MK_VERSION__;

export function apiUrl(path: string): string {
  return API_ORIGIN + path;
}
