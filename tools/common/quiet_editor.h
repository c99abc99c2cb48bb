// The tools' editor: hooks that do nothing, for tools that run the player.
//
// The engine library calls the editor hooks and leaves their definitions to
// the program; every tool links these (tools/CMakeLists.txt puts the tool
// support library after the engine for that).
#pragma once
