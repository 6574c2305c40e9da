// Background pictures: PNG files in the working directory, loaded by name
// into the background buffer (or the back buffer) of the framebuffer.
#pragma once

struct works;

// Loads works->backgroundName + ".png" into the background buffer when
// toBackground is non-zero, else into the back buffer and flushes it. On any
// refusal the target keeps its previous picture; 0 loaded, -1 refused.
int getPng(works* w, int toBackground);
// Chooses the picture of the current work screen (and the spectrum plot
// window of screens 4 and 5), loads it as background and copies it to back.
void SetWorkImg(works* w);
// The picture name of the current work screen (nullptr for no such screen).
const char* WorkPictureName(works* w);
// SetWorkImg's picture and plot window only, without its link side effect:
// for the refresh loop, which puts a work screen back on its own picture.
void LoadWorkPicture(works* w);
// Copies a picture name into works->backgroundName (bounded).
void setImageName(works* w, const char* name);
