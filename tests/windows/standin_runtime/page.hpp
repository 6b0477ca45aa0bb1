// The scripted page: once the program has navigated, it plays what a browser and the
// page in it would do, one step at a time from the program's own message loop, and
// reports what came back.
#pragma once

namespace mk::standin {

// Starts the page; it goes on from timers on the calling thread.
void play_page();

}  // namespace mk::standin
