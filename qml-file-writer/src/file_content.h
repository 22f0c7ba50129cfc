#pragma once

#include <QString>

namespace scrivet {

// Replaces the whole content of the file `fileName` with `content` encoded as UTF-8 (no byte-order
// mark, line ends exactly as in the text). The file is written in place: it is opened write-only and
// truncated, so a missing file is created, and no temporary file or rename is involved. `fileName`
// is used as QFile takes it; a relative name is relative to the current working directory and
// missing folders are not created.
//
// Returns true only when every byte reached the file. False, with the file as it was, when the name
// holds a NUL character, when the text cannot be encoded (no memory) or when the file cannot be
// opened. False too when the write takes fewer bytes than the text has or when flushing and closing
// the file fails (a full disk, a removed device); the file was truncated by the open, so it is then
// empty or holds the start of the new text.
bool replaceFileContent(const QString& fileName, const QString& content);

} // namespace scrivet
