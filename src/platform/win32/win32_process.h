// What the Windows process layer sets up before the run.
#pragma once

namespace zephron {

// A drive that is not ready or a damaged medium comes back to the file layer as an error,
// not as a dialog box that stops an unattended board. Added to the error mode the process
// inherited, so what the BBS set (SEM_NOGPFAULTERRORBOX, say) stays.
void KeepErrorDialogsAway();

}  // namespace zephron
