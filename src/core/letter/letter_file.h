// The letter being prepared in the window, kept in the data folder's "letter.txt" (0600) so that
// closing the program loses nothing: its mode, text, HTML file and settings. One field a line,
// tab-separated and escaped as the send journal's; lines this version does not know are skipped.
#pragma once

#include "core/letter/current_message.h"
#include "core/store/data_folder.h"

namespace listora {

void SaveLetter(const DataFolder& folder, const CurrentMessage& message);
// The kept letter; an empty one when there is none. Throws FileError when it cannot be read.
CurrentMessage LoadLetter(const DataFolder& folder);

}  // namespace listora
