// The picture engine's table, installed whole: the forms' display items as
// the property model keeps them, and the fields of the calling thread's
// task tree. Start-up calls it once, before any thread starts.
#pragma once

void pic_services_install();
