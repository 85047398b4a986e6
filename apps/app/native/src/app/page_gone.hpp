#pragma once
// What the application does when a page goes (reload, navigation, a crashed
// web process, close): the page's listeners and channels are already
// dropped by the shell, but notes it started keep sounding on the device
// synthesizer and on a connected MIDI instrument until something stops
// them. Start-up installs this as the bridge's page-gone hook. Main thread;
// sends only, never waits on the sound worker or the device. No errors: a
// failed MIDI send is left for the next page to find.

#include "shell/app_handle.hpp"
#include "shell/bridge.hpp"

namespace keyloft {

// Releases every voice of the synthesizer and sends "all notes off" to the
// connected MIDI output; a state that is not managed is skipped.
void silence_after_page_gone(shell::AppHandle& app);

// Makes silence_after_page_gone the bridge's page-gone hook.
void install_page_gone_silence(shell::Bridge& bridge);

}  // namespace keyloft
