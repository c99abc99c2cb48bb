// The tools' editor: hooks that do nothing, for tools that run the player.
//
// The engine library calls the editor hooks and leaves their definitions to
// the program. A static library's object joins a program only when the
// program itself refers to it, and the tools link their support library
// before the engine, so a tool that plays or renders asks for these hooks
// explicitly with quiet_editor_link().
#pragma once

// Makes the quiet hooks part of the program; does nothing when called.
void quiet_editor_link();
