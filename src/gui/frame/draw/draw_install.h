// The window layer's installer: the start-up's resource pack and display
// entries, and the property model's conversion of dialog units.
#pragma once

void draw_services_install();
