// The settings-edited indicator: set by the change test of every settings
// editor when the user changed something; at shut-down the frame writes the
// INI file back when it is set.
#pragma once

void settings_edited_mark();
bool settings_edited();
void settings_edited_clear();
