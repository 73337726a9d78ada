"""The parts of the window benchmark, which bench/window_cost.py runs."""
