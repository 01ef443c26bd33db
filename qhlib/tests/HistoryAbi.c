int qhlib_abi_placeholder;
