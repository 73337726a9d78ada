"""The start: from the window's map to the first live figures."""

import time

from .screen import PACE, changed_share, colour_pixels, light_share, mean_colour, signature


# The overview's CPU and memory dials in the dark theme, as the window tests
# find them (screen boxes of the window centred on the 1600x1000 screen), and
# their arcs' colours: both arcs drawn means live figures are on screen.
DIALS = [((309, 388, 101, 100), "#53a660"), ((707, 388, 101, 100), "#1668dc")]


def time_start(build, spawned, timeout=60):
    """From the spawn: when the window maps, what it shows from then on
    (phases: a new one wherever a fifth of the window changes at once), when
    the dials show live figures, and the light frames seen before that."""
    run, screen = build.run, build.screen
    while True:
        ids = build.window_ids()
        if ids:
            mapped = time.time()
            break
        if time.time() - spawned > timeout or run.proc.poll() is not None:
            raise RuntimeError(f"the window of {build.name} did not show:\n" + run.stderr()[-2000:])
        time.sleep(0.01)
    build.window = ids[0]
    box = build.box()
    frames, phases = 0, []
    light, phase_thumb, live = [], None, None
    while time.time() - mapped < timeout:
        now = time.time() - mapped
        frame = screen.grab(box)
        pixels = frame.grid()
        frames += 1
        share = light_share(pixels)
        if share > 0.3:
            light.append(now)
        sig = signature(frame)
        if phase_thumb is None or changed_share(phase_thumb, sig) > 0.2:
            phases.append({"from": round(now, 3), "mean": mean_colour(pixels), "light": round(share, 2)})
            phase_thumb = sig
        if all(colour_pixels(frame, (b[0] - box[0], b[1] - box[1], b[2], b[3]), c) >= 8 for b, c in DIALS):
            live = now
            break
        time.sleep(PACE)
    return {"mapped_after_spawn": round(mapped - spawned, 3),
            "live_after_map": None if live is None else round(live, 3),
            "frame_ms": round((time.time() - mapped) / max(1, frames) * 1000, 1),
            "frames": frames, "phases": phases, "light_frames": len(light),
            "light_from_to": [round(light[0], 3), round(light[-1], 3)] if light else None,
            "window_box": box}
