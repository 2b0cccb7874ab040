"""From a design to what a device plays: the time order, the per-Clifford
compile (with virtual Z) and the exports to OpenQASM, Qiskit and Cirq."""
