/* Version tag of the controller channel library. */
const char orvtunl_version[] = "1.6.5";
