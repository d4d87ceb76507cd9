"""The lamp done right: on above 128, off at or below, reading the input again and again."""
import subprocess


def z8055(*words):
    done = subprocess.run(["z8055", *map(str, words)], capture_output=True, check=True)
    return done.stdout.decode("cp1252").rstrip("\r\n")


while True:
    z8055("sb", 0, 1 if int(z8055("ea", 0)) > 128 else 0)
