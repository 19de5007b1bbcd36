// The window layer's installer: the colour and font tables' reload notices
// and the property model's conversion of dialog units.
#pragma once

void draw_services_install();
