#!/usr/bin/env python3
"""song_play: the engine from Python. Loads a song, raises every note by a
number of half-steps, writes the song file and its rendering, and with a
port plays it there once, printing each line as it plays:

    song_play.py SONG HALFSTEPS OUT.xml OUT.mid [PORT]

PORT is an address ("128:0") or the beginning of a port's name ("FLUID").
"""
import sys

import ravlo


def main(argv):
    if len(argv) not in (5, 6):
        sys.exit("usage: song_play.py SONG HALFSTEPS OUT.xml OUT.mid [PORT]")
    try:
        song = ravlo.Song.load(argv[1])
        song.transpose(int(argv[2]))
        song.blocks[0][0, 0] = (49, 1)  # C-5 of instrument 1 on line 0 of track 0
        song.save(argv[3])
        song.render_mid(argv[4])
        print("%s: %d blocks (engine %s)" % (song.name, len(song.blocks), ravlo.version()))
        if len(argv) == 6:
            def show(where):
                if where.playing:
                    print("section %d position %d line %d" % (where.section + 1, where.position + 1, where.line))

            with ravlo.Player(song, port=argv[5], once=True, on_position=show) as player:
                player.play()
                player.wait()
    except ravlo.Error as error:
        sys.exit("song_play: %s" % error)


if __name__ == "__main__":
    main(sys.argv)
