# Plays the first section of a song once from Python on one port, as the
# C++ guest test tests/capi/capi_play_test.cpp asks, and prints each line
# reported to the position callback ("position line") and "ended" once
# playing has ended.
#
#   python3 play_to_port.py SONG PORT TEMPO
import sys
import threading

import ravlo

song_path, port, tempo = sys.argv[1], sys.argv[2], int(sys.argv[3])
song = ravlo.Song.load(song_path)
while len(song.sections) > 1:
    song.delete_section(len(song.sections) - 1)
song.tempo = tempo

lines = []
ended = threading.Event()


def on_position(where):
    if where.playing:
        lines.append((where.position, where.line))
    else:
        ended.set()


with ravlo.Player(song, port=port, once=True, on_position=on_position) as player:
    player.play()
    if not player.wait(timeout=30) or not ended.wait(timeout=5):
        sys.exit("playing did not end")
for position, line in lines:
    print(position, line)
print("ended")
