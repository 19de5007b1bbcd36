package javax.ejb;

/** Test stub of the bean server's home interface. */
public interface EJBHome {
    EJBMetaData getEJBMetaData();
}
