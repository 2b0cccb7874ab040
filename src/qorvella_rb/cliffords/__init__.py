"""The Clifford groups: the group (built in, or read from a data file) and its
digest, the native gates and their matrices, gate sets, sequence batches."""
