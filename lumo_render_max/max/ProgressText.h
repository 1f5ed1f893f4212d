// Printing a finished text through the renderer's progress callback at level 0; the text is
// never taken as a format. Each renderer SDK build holds its own body.
#pragma once

namespace LumoUtils {
class ProgressCallback;
}

void printProgressText(LumoUtils::ProgressCallback* callback, const char* text);
