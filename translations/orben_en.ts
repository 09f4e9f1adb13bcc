<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About ORBEN Client</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PALLIX Login Client Distribution </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version: 1.0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Credits</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Portions of this client distribution are provided by Yubico: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TurboVNC - </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PuTTY - </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version: </source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ChangePasswordDialog</name>
    <message>
        <source>Change Password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You need to change your password:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Minimum requirements</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>12 characters</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Can not be your current password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 lowercase letter</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Confirm password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 UPPERCASE letter</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 number</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Passwords do not match</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 symbol</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Requirement met</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Requirement not met</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Changing your password on the server...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ClusterWindow</name>
    <message>
        <source>Pallix</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create a new VNC session</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resolution</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Width</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Height</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Existing VNC session(s)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Existing VNC sessions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Share</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unshare</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kill</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tools</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Text Login</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File Transfer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forward Port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Port forwards</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Status</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FedTermsDialog</name>
    <message>
        <source>System Use Notice</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do you agree with the following terms and conditions?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Terms and conditions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Don&apos;t ask again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Agree</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FileTransferForm</name>
    <message>
        <source>File Transfer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Drive</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local path</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local path: type a directory and press Enter (Ctrl+L)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local Path</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upload Selected Files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upload</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download Selected Files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote path</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote path: type a directory and press Enter (Ctrl+L)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote Path</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Transfers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>At once:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Transfers at once</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>How many transfers run at the same time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Parent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Parent Directory (Backspace)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Folder (F7)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete (Delete)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refresh (F5)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bookmarks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hidden files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show hidden files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bookmarks of this system</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel the selected transfers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel every transfer that has not finished</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear Finished</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove finished transfers from the list</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FileTransferOpener</name>
    <message>
        <source>Unable to open the file transfer window:
</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ForwardPortDialog</name>
    <message>
        <source>Forward Port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote host</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Listen All Addresses</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forward</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forward %1:%2 → %3:%4 active</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error opening local port:
Unable to resolve %1: no answer within %2 s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local port and remote port must be numbers from 1 to 65535.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error opening local port:
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nothing was forwarded: the connection to the system is closed.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>InfoReport</name>
    <message numerus="yes">
        <source>%n network configuration(s)</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Login</name>
    <message>
        <source>ORBEN Client</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Address -</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Address of the login host to connect to</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Port -</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SSH port of the login host</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>External IP -</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>External IP</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This workstation&apos;s address as the site sees it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Config -</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Username -</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Username</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password -</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Login Pallix</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Login Tessik</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Login ZORVIN</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About this application</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Go to Tessik website</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Website</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Client is already running.  Only one ORBEN client can be running at a time.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Message</name>
    <message>
        <source>Info</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Warning</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>OrbenClient</name>
    <message>
        <source>The configuration has problems:
</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Report</name>
    <message>
        <source>Copy details</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The web browser could not be started: %1.
Open this address in a browser by hand:
%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The web browser could not be started: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy address</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RunningTransfers</name>
    <message numerus="yes">
        <source>%n transfer(s) not finished yet. Cancel and close?</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>Cancel transfers and close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keep running</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ShareDialog</name>
    <message>
        <source>Share Desktop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>enter a name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Users</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>View only</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No access</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove all</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Spice</name>
    <message>
        <source>No SPICE viewer found on this workstation</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The authenticity of host &apos;%1&apos; can&apos;t be established.
%2 key fingerprint is %3.
Are you sure you want to continue connecting?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Trust and connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown host key</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Tessik</name>
    <message>
        <source>Tessik</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Instance(s)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Project</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>   Loading...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refresh instances</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reads the instances of the project again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Instances</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Instance</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>State</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tools</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open OpenStack web interface</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Web Interface</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Text Login</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open file transfer client</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File Transfer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forward Port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Port forwards</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Status</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TransferOutcome</name>
    <message numerus="yes">
        <source>Uploaded %n file(s)</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>Upload failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upload canceled.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upload skipped: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Downloaded %n file(s)</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>Download failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download canceled.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download skipped: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>skipped %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 %2 before that.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 in %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 min %2 s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deleted %1 (remote)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deleted %1 (local)</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Deleted %n item(s) (remote)</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Deleted %n item(s) (local)</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TransferWorker</name>
    <message>
        <source>Download failed: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Downloading: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download canceled.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upload failed: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uploading: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upload canceled.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>orben::ClusterWindow</name>
    <message numerus="yes">
        <source>Desktop list updated: %n desktop(s)</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>full control</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>view only</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not shared with you</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shared with you (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>uid %1 (%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not shared</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shared with %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>, </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>UNKNOWN</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Started %1 (as the login host&apos;s process list gives it)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Yes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>list of desktops not updated</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 Client %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Owner</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Display</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Geometry</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Created</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shared</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Listing VNC sessions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The desktops as of %1; the list could not be updated since</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The desktops could not be listed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Automatic refresh: %1; trying less often from now on</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The session manager of %1 %2 (%3)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1, but the session manager of %2 %3 (%4)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading the VNC session list</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Creating a %1 x %2 desktop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no desktop created</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Desktop %1 created</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connecting to %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no one-time password for %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Viewer started for %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading the shares of %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>shares of %1 not read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choosing who may view %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Desktop %1 is not shared any more</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shared with %1 (view only)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sharing %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>shares of %1 not changed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not shared: another operation is running, try again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kill the desktop %1 (%2)?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kill VNC Session</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You will lose any unsaved data.  Continue?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kill desktop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No desktop killed: the selection changed, select it again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Killing %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 not killed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Desktop %1 killed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Starting a terminal on %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Opening the file transfer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File transfer is not available: the connection is closed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File transfer is not available in this build</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File transfer opened</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Closing PALLIX Connection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Closing ZORVIN Connection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to connect to %1: no one-time password for it</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>orben::ConnectionWindow</name>
    <message numerus="yes">
        <source>%n transfer(s) not finished yet. Disconnect and cancel them?</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>Connection Established (SSH Port: %1, Web Port: %2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure you want to disconnect?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 ...</source>
        <extracomment>An operation under way in the status line: &quot;Listing VNC sessions ...&quot;</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connection to %1 lost: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>orben::FileListModel</name>
    <message>
        <source>%1 bytes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Modified</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Size</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>orben::FileTransferDialog</name>
    <message numerus="yes">
        <source>Are you sure you want to delete these %n entries in %1 ?

%2</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source> + %n folder(s)</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n transfer(s) to go</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n transfer(s) queued again</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>Changed remote directory to: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to change directory: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The connection to the system is closed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The connection to the system was lost: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1

These transfers did not complete: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>, </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The system window was closed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to list the remote directory: the connection is closed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connection lost: %1. The transfers continue when you log in again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected again: the transfers continue.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnected: %1
Log in to the system again as the same user: this window then continues its transfers.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to change local directory: %1 cannot be read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Changed local directory to: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upload</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rename	F2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete	Del</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Folder	F7</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refresh	F5</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy path</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Properties	Alt+Enter</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bookmark this folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Local Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter folder name:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No name specified for new folder, canceled.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local folder already exists.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to make the new folder: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Created new local folder: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An error occurred making the new folder.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Remote Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote folder already exists.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An error occurred creating new remote folder.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rename</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New name:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to rename %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to rename %1 to %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Renamed %1 to %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure you want to delete %1 ?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Confirm Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to delete: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bookmarked %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove this bookmark</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Confirm Overwrite</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 exists. Overwrite?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Overwrite</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Overwrite All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skip</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resume Transfer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 holds part of %2 from an earlier transfer, but it cannot be resumed: %3. Transfer the whole file again?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 holds part of %2 from an earlier transfer. Resume it?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resume</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Transfer queue progress</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Retry</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Run the selected failed or canceled transfers again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verify</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Compare the SHA-256 of both copies of the selected finished files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verify every transfer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Compare the SHA-256 of both copies of every file once it has arrived</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bookmarks of this computer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File Transfer — %1 (%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>remote</source>
        <extracomment>The remote pane&apos;s heading when the system is unknown: &quot;remote:/home/alice&quot;</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1% · %2 of %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verified %1: both copies have the same SHA-256</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 differs: the copies here and on the system are not the same</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to verify %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is a folder: only single files are verified</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear Finished</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to change the permissions of %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Changed the permissions of %1 to %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>orben::ForwardsList</name>
    <message>
        <source>Local</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forward %1 → %2:%3 stopped</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>orben::Login</name>
    <message>
        <source>%1 and %2</source>
        <comment>a list of system names</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>, </source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>The key was removed, so the %1 window(s) closed.</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Close the %1 window(s) and quit the ORBEN Client?</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>Please insert USB Authentication Key.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>WARNING: capslock is on</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter Username, Password, and select Login.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The authenticity of host %1 can&apos;t be established.
%2 key fingerprint is %3.
Are you sure you want to continue connecting?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ORBEN Client %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop this login</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Custom</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Go to Tessik website</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New version available</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connection to %1 lost: %2. Enter your password and press Enter to log in again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit ORBEN Client</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close and quit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please enter a username.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please enter a password.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The configuration %1 has no entry for %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Address field not a valid IP address.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Port field is not a valid port.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Port field is out of range.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>External IP field not a valid IP address.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Logging on...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Login canceled.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown host key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Trust and connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is already open.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your password has been changed.
Logging in to %1 with the new password.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to open the %1 window: %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>orben::PasswordLineEdit</name>
    <message>
        <source>Show password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shows the password in the clear while pressed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>THIS IS THE EYE</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>orben::PermissionsEditor</name>
    <message>
        <source>Owner</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Group</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Others</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Write</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Execute</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Owner may read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Owner may write</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Owner may execute</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Group may read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Group may write</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Group may execute</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Others may read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Others may write</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Others may execute</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Octal:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Permissions in octal</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>orben::ProgressDelegate</name>
    <message>
        <source>%1% · %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>orben::PropertiesDialog</name>
    <message>
        <source>Link</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Other</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 (%2 bytes)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Properties of %1 (%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Name:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Where:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kind:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Size:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Permissions:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Owner:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Group:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Modified:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Accessed:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change permissions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>orben::ResolutionControls</name>
    <message>
        <source>Custom</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 x %2 [Screen Res]</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>orben::SftpItemModel</name>
    <message>
        <source>Remote delete canceled.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deleted: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: directory tree too deep</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: unusable entry name %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: Not a directory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Created new remote folder: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An error occurred creating new remote folder.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Renamed %1 to %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to rename %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Changed the permissions of %1 to %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to change the permissions of %1:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server did not answer in time; starting a new SFTP session...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server did not answer in time, and a new SFTP session could not be started: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server did not answer in time; the window now uses a new SFTP session.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: No such file or directory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: could not remove all of it</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>orben::ShareDialog</name>
    <message>
        <source>Username</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Permission</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>orben::Tessik</name>
    <message>
        <source>Closing TESSIK Connection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tessik Client </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading the project list</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to read the project list: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You have no projects. Contact </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading the instances of %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the project</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The instance list was not refreshed: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Opening the console of %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No SPICE viewer is installed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to start the viewer: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The console viewer for %1 could not be started: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Console of %1 opened</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Opening the dashboard</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The browser could not be started: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dashboard opened in the browser</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dashboard opened in the browser, without the automatic login</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Opening the file transfer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File transfer is not available: the connection is closed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File transfer is not available in this build</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File transfer opened</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>orben::TransferQueue</name>
    <message>
        <source>Queued</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Running</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for an answer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Done</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Canceled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skipped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for connection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verifying</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verified</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Differs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not verified</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not offered for folders</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1/s</source>
        <extracomment>A speed: &quot;1.5 MiB/s&quot;</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upload</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: %2</source>
        <extracomment>An entry&apos;s state and what it came to: &quot;Failed: Permission denied&quot;</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Direction</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Speed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Time left</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>State</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verify</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>orben::TransferVerifier</name>
    <message>
        <source>sha256sum gave no answer within %1 s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>sha256sum printed no digest for %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Only single files are verified.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The connection to the system is closed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SHA-256 of both copies: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SHA-256 here: %1
SHA-256 on the system: %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
