/* Request packet builders of the controller's REST and blob-store protocol. */
const char orvrest_tunl_version[] = "1.6.5";
