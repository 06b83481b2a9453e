"""Platform API stand-ins for the end-to-end tests (see rig/README.md).

Each feature keeps its routes in a module of its own beside this one; this
module only registers them all.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import standin_pellan  # noqa: E402
import standin_signin  # noqa: E402


def register(routes):
    standin_signin.register(routes)
    standin_pellan.register(routes)
