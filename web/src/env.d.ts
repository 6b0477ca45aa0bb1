// Values fixed by the build (web/CMakeLists.txt hands them to Vite).
declare const __MK_API_ORIGIN__: string;
declare const __MK_VERSION__: string;
