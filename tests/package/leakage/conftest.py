import sys
from pathlib import Path

# The qutrit device of these tests (qutrit_device.py) is imported by name.
sys.path.insert(0, str(Path(__file__).parent))
