#ifndef ORVZELT_ORVTOOLSCONSTANTS_H
#define ORVZELT_ORVTOOLSCONSTANTS_H

#include <QString>

// Names the agent shares with the management controller and the external tools. Paths that begin
// with "../" are relative to the executable's directory; absolute directories are fixed system
// paths and go through CGlobal::systemPath where they are used.

// Namespace names
inline const QString ORVTOOLS_NS = QStringLiteral("ORVZELT");
inline const QString ORVTOOLS_SETTINGS_NS = QStringLiteral("Settings");
inline const QString ORVTOOLS_DEPLOY_RESULTS_NS = QStringLiteral("DeployResults");
inline const QString ORVTOOLS_SYSTEM_INVENTORY_NS = QStringLiteral("SystemInventory");
inline const QString OS_SETTINGS_NS = QStringLiteral("OrvServerSettings");
inline const QString OS_FWSETTINGS_NS = QStringLiteral("firmwaredriverbaselinesettings");
inline const QString OS_HXTASKSETTINGS_NS = QStringLiteral("hxtasksettings");
inline const QString ORVTOOLS_TASKSETTINGS_NS = QStringLiteral("tasksettings");

// Controller REST resource paths and link endings
inline const QString PROVIDER_URI = QStringLiteral("/rest/v1/Providers");
inline const QString MANAGER_URI = QStringLiteral("/rest/v1/Managers");
inline const QString SYSTEMS_URI = QStringLiteral("/rest/v1/Systems");
inline const QString ORVTOOLS_REGISTRY_PATH_EN = QStringLiteral("/rest/v1/registrystore/registries/en/orvzeltreg.1.6.5");
inline const QString ORVTOOLS_REGISTRY_PATH_JP = QStringLiteral("/rest/v1/registrystore/registries/jp/orvzeltreg.1.6.5");
inline const QString ORVTOOLS_SCHEMA_ORVTOOLS_NS = QStringLiteral("/rest/v1/schemastore/en/orvzelt.1.6.5");
inline const QString ORVTOOLS_SCHEMA_ORVTOOLS_SETTINGS_NS = QStringLiteral("/rest/v1/schemastore/en/orvzeltsettings.1.6.5");
inline const QString ORVTOOLS_SCHEMA_ORVTOOLS_DEPLOYRESULTS_NS =
    QStringLiteral("/rest/v1/schemastore/en/orvzeltdeployresults.1.6.5");
inline const QString ORVTOOLS_SCHEMA_ORVTOOLS_INVENTORYRESULTS_NS =
    QStringLiteral("/rest/v1/schemastore/en/orvzeltsysteminventory.1.6.5");
inline const QString ORVTOOLS_URI_END = QStringLiteral("/orvzelt");
inline const QString OS_SETTINGS_URI_END = QStringLiteral("/orvserversettings");

// Schema, registry and provider files beside the executable's folder
inline const QString ORVZELT_JSON = QStringLiteral("../schemas/ORVZELT.json");
inline const QString ORVZELT_SETTINGS_JSON = QStringLiteral("../schemas/ORVZELTSettings.json");
inline const QString REGISTRATION_PAYLOAD_FILENAME = QStringLiteral("../schemas/ORVZELTProvider.json");
inline const QString REGISTRY_PAYLOAD_EN = QStringLiteral("../schemas/ORVZELTRegistryEN.json");
inline const QString REGISTRY_EN = QStringLiteral("../schemas/ORVZELTRegistryEN.json");
inline const QString REGISTRY_PAYLOAD_JP = QStringLiteral("../schemas/ORVZELTRegistryJP.json");
inline const QString REGISTRY_JP = QStringLiteral("../schemas/ORVZELTRegistryJP.json");
inline const QString REGISTRY_SEQUENCE = QStringLiteral("../schemas/ORVZELTRegisterSequence.json");
inline const QString SCHEMA_FILE_ORVTOOLS_NS = QStringLiteral("../schemas/ORVZELTSchema.json");
inline const QString SCHEMA_FILE_ORVTOOLS_SETTINGS_NS = QStringLiteral("../schemas/ORVZELTSettingsSchema.json");
inline const QString SCHEMA_FILE_ORVTOOLS_SYSTEMINVENTORYRESULTS_NS =
    QStringLiteral("../schemas/ORVZELTSystemInventorySchema.json");

// Member keys and values of controller resources
inline const QString LINKS_TAG = QStringLiteral("links");
inline const QString MEMBER_TAG = QStringLiteral("Member");
inline const QString HREF_TAG = QStringLiteral("href");
inline const QString RESOURCES_TAG = QStringLiteral("Resources");
inline const QString TYPE_TAG = QStringLiteral("Type");
inline const QString REGSEQ_TAG = QStringLiteral("RegisterSequence");
inline const QString VIRTUAL_MEDIA = QStringLiteral("VirtualMedia");
inline const QString MEDIA_TYPES = QStringLiteral("MediaTypes");
inline const QString FIRMWARE_TAG = QStringLiteral("Firmware");
inline const QString CURRENT_TAG = QStringLiteral("Current");
inline const QString VERSIONSTRING_TAG = QStringLiteral("VersionString");
inline const QString TRUSTEDMODULES_TAG = QStringLiteral("TrustedModules");
inline const QString OEM_TAG = QStringLiteral("Oem");
inline const QString ORV_TAG = QStringLiteral("Orv");
inline const QString STATUS_TAG = QStringLiteral("Status");
inline const QString PRESENT_AND_ENABLED = QStringLiteral("PresentEnabled");

// REST tool command words, arguments and files
inline const QString REST_GET = QStringLiteral("rawget");
inline const QString REST_PUT = QStringLiteral("rawput");
inline const QString REST_POST = QStringLiteral("rawpost");
inline const QString REST_PATCH = QStringLiteral("rawpatch");
inline const QString REST_DELETE = QStringLiteral("rawdelete");
inline const QString REST_ORVGOOEY = QStringLiteral("orvgooey");
inline const QString REST_COMMAND_ARG = QStringLiteral("-e");
inline const QString PAYLOAD_ARG = QStringLiteral("-f");
inline const QString CONTENT_ARG = QStringLiteral("-c");
inline const QString CONTENT_TYPE_VALUE = QStringLiteral("application/json");
inline const QString PAYLOAD_FILENAME = QStringLiteral("JsonPayload");
inline const QString ORVREST_BINARY_FILE = QStringLiteral("../orvrest/orvrest.exe");
inline const QString ORVBLOBEXENAME = QStringLiteral("orvblob");

// Directories
inline const QString STAGING_DIRECTORY_NAME = QStringLiteral("stagingdirectory");
inline const QString ORVZELT_LOG_FILE_LOCATION_LINUX = QStringLiteral("/opt/orv/orvzelt/");
inline const QString ORVREST_LOG_FILE_LOCATION_LINUX = QStringLiteral("/opt/orv/orvzelt/orvrest/");
inline const QString ORVMAVO_TEMP_OFFLINE_ENGINE_LINUX = QStringLiteral("/tmp/ORVMAVO/");
inline const QString ORVMAVO_TEMP_OFFLINE_LOCATION_LINUX = QStringLiteral("/tmp/ORVMAVO/localhost/");
inline const QString ORVMAVO_TEMP_OFFLINE_BASELINE_LOCATION_LINUX = QStringLiteral("/tmp/ORVMAVO/baseline/");
inline const QString ORVMAVO_TEMP_OFFLINE_BINARY_LOCATION_LINUX = QStringLiteral("/tmp/ORVMAVO/binarylog/");

// Files in the staging directory that more than one step reads or writes: STAGE's component map,
// the engine's database, and the engine's hash with its signature
inline const QString COMPONENT_MAPPING_FILE = QStringLiteral("componentMapping.xml");
inline const QString BASELINE_DATABASE_FILE = QStringLiteral("db/BaselineDB.pdb");
inline const QString ENGINE_HASH_FILE = QStringLiteral("mavo_linux64.hash");
inline const QString ENGINE_SIGNATURE_FILE = QStringLiteral("mavo_linux64.compsig");

// The service's process-id file, and beside it the record of the service's start time
inline const QString SERVICE_PID_FILE = QStringLiteral("/var/run/orvzeltd.pid");
inline const QString SERVICE_PROCESS_RECORD = QStringLiteral("/var/run/orvzeltd.process");
// The lock every agent process holds while it changes the agent's pages (CWritersLock)
inline const QString WRITERS_LOCK = QStringLiteral("/var/run/orvzelt-writers.lock");
// The record of the request's step at work in an agent process, held by an flock (CStepAtWork)
inline const QString STEP_AT_WORK_RECORD = QStringLiteral("/var/run/orvzelt_step.lock");
// The record of the process that works in the agent's own staging folder, held by an flock (CStagingAtWork)
inline const QString STAGING_AT_WORK_RECORD = QStringLiteral("/var/run/orvzelt_staging.lock");
// The ceiling of one run of the engine's log gathering script: the longest work in the staging folder
// after a step's last state
constexpr int LOG_GATHERING_TIMEOUT_MS = 5 * 60 * 1000;

// Shell redirections of the commands the agent builds: discard a command's output
inline const QString DEV_NULL_REDIRECT = QStringLiteral("/dev/null");
inline const QString REDIRECT_STANDARD_OUT = QStringLiteral("2>&1");

// Keys of the link cache file
inline const QString KVR_FILE_CACHE_ENTRY_ORVZELT_NAME_SPACE_REF = QStringLiteral("orvzeltNSRef");
inline const QString KVR_FILE_CACHE_ENTRY_HX_NAME_SPACE_REF = QStringLiteral("hxNSRef");
inline const QString KVR_FILE_CACHE_ENTRY_ORVZELT_PROVIDER_URL = QStringLiteral("orvzeltProviderURL");
inline const QString KVR_FILE_CACHE_ENTRY_ORVZELT_PROVIDER_TYPE = QStringLiteral("orvzeltProviderType");
inline const QString KVR_FILE_CACHE_ENTRY_ZIRM_FW_VERSION = QStringLiteral("ZirmFWVersion");

// The controller's firmware version: the first group, a number with two decimals
inline const QString REGEX_ZIRM_VERSION = QStringLiteral("Zirm 4 v([0-9]+\\.[0-9][0-9])");

#endif
