package javax.ejb;

/** Test stub of the bean server's home interface. */
public interface EJBHome extends java.rmi.Remote {
    EJBMetaData getEJBMetaData() throws java.rmi.RemoteException;
}
