// Nothing but the entry point's symbol, which the linker gives the value 0.
